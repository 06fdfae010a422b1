#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/world.h"
#include "support/scoped_env.h"

// Sets the world's variables in this process for as long as it lives.
struct WorldEnv {
  explicit WorldEnv(const testbed::World& world) {
    for (const auto& [name, value] : world.environment) {
      names.push_back(std::make_unique<std::wstring>(name));
      variables.push_back(std::make_unique<ScopedEnv>(names.back()->c_str(), value));
    }
  }
  ~WorldEnv() {
    while (!variables.empty()) variables.pop_back();
  }
  std::vector<std::unique_ptr<std::wstring>> names;
  std::vector<std::unique_ptr<ScopedEnv>> variables;
};
