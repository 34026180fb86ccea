#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"

namespace quendaro {

// Second starts reach this process from the bus as soon as it owns the
// single-instance name, which is before set-up has built the application
// state. Those are held and run, in the order they came, once set-up is done.
class SecondStarts {
 public:
  void arrive(std::vector<std::string> argv, std::string cwd);
  // Called once set-up has registered the state; runs the held starts.
  void open(App& app);

 private:
  std::mutex mutex_;
  App* app_ = nullptr;
  std::vector<std::pair<std::vector<std::string>, std::string>> held_;
};

}  // namespace quendaro
