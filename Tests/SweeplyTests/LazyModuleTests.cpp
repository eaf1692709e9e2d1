#include "Fixtures/TestModuleApi.hpp"
#include "Kit/LazyModule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sweeply {
namespace {

TEST(LazyModule, loadsAModuleBesideTheProgramAndSaysWhyOneCannotBe) {
    std::string error;
    const auto* api = moduleApi<TestModuleApi>("sweeply-test-module.so", "sweeply_test_module", &error);
    ASSERT_NE(api, nullptr) << error;
    EXPECT_EQ(api->twice(21), 42);
    // Loaded once: the second answer is the same table.
    EXPECT_EQ(moduleApi<TestModuleApi>("sweeply-test-module.so", "sweeply_test_module"), api);

    struct Case {
        const char* file;
        const char* entry;
        const char* says;
    };
    for (const Case& c :
         {Case{"sweeply-no-such-module.so", "x", "could not be loaded"},
          Case{"sweeply-test-module.so", "no_such_entry", "has no entry point \"no_such_entry\""},
          Case{"../sweeply-test-module.so", "sweeply_test_module", "is not the name of a module"},
          Case{"", "sweeply_test_module", "is not the name of a module"}}) {
        const ModuleSymbol found = loadModuleSymbol(c.file, c.entry);
        EXPECT_EQ(found.address, nullptr) << c.file;
        EXPECT_NE(found.error.find(c.says), std::string::npos) << c.file << ": " << found.error;
    }
}

} // namespace
} // namespace sweeply
