#pragma once

#include <string>
#include <vector>

namespace lumacor::bench {

// "--name value" options of the benchmark programs; anything not asked for is left alone.
class Options {
  public:
    Options(int argc, char** argv) : arguments_(argv + 1, argv + argc) {}

    std::string Text(const std::string& name, const std::string& fallback) const;
    int Number(const std::string& name, int fallback) const;
    bool Flag(const std::string& name) const;

  private:
    std::vector<std::string> arguments_;
};

}  // namespace lumacor::bench
