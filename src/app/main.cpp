#include "app/run.hpp"

// Hands control to run, which never returns.
int main() { quendaro::run(); }
