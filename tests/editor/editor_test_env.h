// What the editor tests share: one private Xvfb for the whole test program
// (a GoogleTest environment), the test's own X client, and a skip that
// fails under CI=true.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "x_client.h"
#include "xvfb_server.h"

namespace brimtone::tests {

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override { server = std::make_unique<XvfbServer>(); }
    void TearDown() override { server.reset(); }
    static std::unique_ptr<XvfbServer> server;
};

// In a test's body: stops it (skips, or fails under CI=true) when there is no
// X server.
#define BRIMTONE_REQUIRE_XVFB()                                                                         \
    do {                                                                                                \
        if (!::brimtone::tests::XvfbEnvironment::server || !::brimtone::tests::XvfbEnvironment::server->running()) { \
            const std::string why = ::brimtone::tests::XvfbEnvironment::server                        \
                                        ? ::brimtone::tests::XvfbEnvironment::server->error()          \
                                        : std::string("no Xvfb");                                      \
            if (::brimtone::tests::judgesRequired()) {                                                  \
                FAIL() << why << " (CI must run the editor tests; scripts/install-deps.sh installs xvfb)"; \
            }                                                                                           \
            GTEST_SKIP() << why;                                                                        \
        }                                                                                               \
    } while (false)

}  // namespace brimtone::tests
