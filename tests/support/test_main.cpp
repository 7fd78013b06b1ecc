// Test entry point: the process runs in UTC from the start, so that readers stay quiet about
// the time zone unless a test asks otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char **argv) {
    if (std::getenv("TRELVO_TEST_KEEP_TZ") == nullptr) {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
