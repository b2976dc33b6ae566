// The GTK tests run on a display (Xvfb under ctest), in the test home that
// the shared test main sets up.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

namespace {

class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gtk_init(nullptr, nullptr); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

}  // namespace
