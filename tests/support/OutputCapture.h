// What a piece of the program writes on its standard output and error while
// a test runs it in-process.
#ifndef TORVI_TEST_OUTPUT_CAPTURE_H
#define TORVI_TEST_OUTPUT_CAPTURE_H

#include <gtest/gtest.h>

#include <string>

struct CapturedOutput {
    std::string out;
    std::string err;
};

template <class Action> CapturedOutput OutputOf(Action action)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    CapturedOutput captured;
    captured.err = testing::internal::GetCapturedStderr();
    captured.out = testing::internal::GetCapturedStdout();
    return captured;
}

template <class Action> std::string StdoutOf(Action action)
{
    return OutputOf(action).out;
}

template <class Action> std::string StderrOf(Action action)
{
    return OutputOf(action).err;
}

#endif
