// The main of the engine's and the screen state's test programs: the process settings that every
// program that searches makes at its start (search/process/process_settings.h), then the tests.
#include <gtest/gtest.h>

#include "search/process/process_settings.h"

int main(int argc, char** argv) {
    velmor::applyProcessSettings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
