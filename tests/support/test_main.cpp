// The test programs' entry: they leave as the application does, through end_process(), so
// that the scheduler's threads never meet static destruction here either.

#include <gtest/gtest.h>

#include "core/diagnostics.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  tolva::end_process(RUN_ALL_TESTS());
}
