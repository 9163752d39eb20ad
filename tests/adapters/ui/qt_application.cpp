// One QApplication for the whole test run, created when the tests start (not while they are listed).
#include <QApplication>
#include <memory>

#include <gtest/gtest.h>

namespace {

int argc = 1;
char program[] = "occ_ui_tests";
char* argv[] = {program, nullptr};

class QtApplication : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QApplication>(argc, argv); }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtApplication);

}  // namespace
