// The editor tests' main: one private Xvfb for the whole program.
#include "editor_test_env.h"

namespace brimtone::tests {
std::unique_ptr<XvfbServer> XvfbEnvironment::server;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new brimtone::tests::XvfbEnvironment);
    return RUN_ALL_TESTS();
}
