// Children: parts of a test that need a process of their own (an address the
// process reads once, another user, a mount namespace, the program's end).
// A test starts this same test program again with startTestChild(); its
// main() then registers and runs that one child instead of the tests. A
// child is written like a test, with GoogleTest's assertions and a fixture,
// and is no test of its own: it never shows among the tests, skipped or not.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <gtest/gtest.h>

namespace testchild {
using Registrar = void (*)();
// Called by the macros below, before main() runs.
bool add(const char *suite, const char *name, Registrar registrar);
// Registers the child the environment names with GoogleTest, and runs only
// it; false when this process is no child. Called by main().
bool selectFromEnvironment();
} // namespace testchild

// This process's environment for a child, without GoogleTest's own variables
// (a filter or an output file meant for the parent).
QProcessEnvironment testChildEnvironment();

// Starts child `suite.name` of this test program in `process` with `env`
// (from testChildEnvironment()), under `wrapper` (a command and its
// arguments) when one is given. Its output is GoogleTest's, for one test.
void startTestChild(QProcess &process, const char *suite, const char *name, QProcessEnvironment env,
                    const QStringList &wrapper = {});

#define ORVALLE_TEST_CHILD_IMPL_(suite, name, parent)                                                      \
    class suite##_##name##_Child : public parent {                                                       \
    public:                                                                                               \
        void TestBody() override;                                                                         \
    };                                                                                                    \
    [[maybe_unused]] const bool suite##_##name##_registered = testchild::add(#suite, #name, [] {          \
        ::testing::RegisterTest(#suite, #name, nullptr, nullptr, __FILE__, __LINE__,                      \
                                []() -> parent * { return new suite##_##name##_Child; });                  \
    });                                                                                                   \
    void suite##_##name##_Child::TestBody()

// A child with no fixture, as TEST.
#define TEST_CHILD(suite, name) ORVALLE_TEST_CHILD_IMPL_(suite, name, ::testing::Test)
// A child with the fixture `fixture`, as TEST_F.
#define TEST_CHILD_F(fixture, name) ORVALLE_TEST_CHILD_IMPL_(fixture, name, fixture)
