// The common ground of the tests: every subsystem back at its start-up state
// and a fresh headless host installed.
#pragma once

#include <gtest/gtest.h>

#include "app/ui.h"
#include "gfx/kit.h"
#include "host/headless.h"

namespace test {

// Resets every subsystem's state to its start-up values.
inline void reset_all() {
  gfx::reset();
  app::ui = {};
}

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all();
    host::set_current(&hh);
  }
  void TearDown() override { host::set_current(nullptr); }

  host::Headless hh;
};

}  // namespace test
