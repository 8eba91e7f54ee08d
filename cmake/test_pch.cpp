// The test program that makes the test programs' precompiled header (cmake/TwModule.cmake): it
// holds no test of its own.
