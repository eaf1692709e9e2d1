// A module for the loader's tests: one entry point returning a table.
#include "TestModuleApi.hpp"

namespace {
int twice(int n) { return 2 * n; }
const TestModuleApi api{&twice};
} // namespace

extern "C" __attribute__((visibility("default"))) const TestModuleApi* sweeply_test_module() { return &api; }
