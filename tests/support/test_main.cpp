// The test programs' entry: they start with the signal settings the application starts with,
// and leave as it does, through end_process(), so that the scheduler's threads never meet
// static destruction here either. Like the application, they filter what they write with
// the documents' secrets.

#include <gtest/gtest.h>

#include "core/diagnostics.hpp"
#include "core/process.hpp"
#include "local/document_secrets.hpp"

int main(int argc, char** argv) {
  tolva::reset_inherited_signal_settings();
  testing::InitGoogleTest(&argc, argv);
  tolva::watch_document_secrets();
  tolva::end_process(RUN_ALL_TESTS());
}
