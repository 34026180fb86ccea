#include "app/run.hpp"

int main() { return quendaro::run(); }
