// A test fixture that starts every test with a fresh fake device and ends it by
// checking that the script was followed: no problems, no expected request
// left over, no handle left open.
#pragma once

#include <gtest/gtest.h>

#include "tests/driver/fake_device.h"

class FakeDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::FakeDevice::Get().Reset(); }
  void TearDown() override {
    const fake::FakeDevice& device = Device();
    for (const std::string& problem : device.Problems()) {
      ADD_FAILURE() << "fake device: " << problem;
    }
    EXPECT_EQ(device.Remaining(), 0u) << "expected requests were not sent";
    EXPECT_EQ(device.OpenHandles(), 0) << "a handle was left open";
  }
  static fake::FakeDevice& Device() { return fake::FakeDevice::Get(); }
};
