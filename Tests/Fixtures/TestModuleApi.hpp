#pragma once
// The table of the loader tests' module, as both sides see it.
struct TestModuleApi {
    int (*twice)(int);
};
