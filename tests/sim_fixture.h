// A clean process for each test: the session as at load, the simulated
// platform empty, the virtual clock at 1000.
#pragma once

#include <gtest/gtest.h>

#include "capture/capture_context.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_storage_device.h"

namespace livescan {

class SimTest : public ::testing::Test {
protected:
    sim::SimPlatform& sim = sim::SimPlatform::Instance();
    CaptureContext& context() { return TheContext(); }

    void SetUp() override {
        ResetProcessState();
        sim.Reset();
    }
    void TearDown() override {
        ResetProcessState();
        sim.Reset();
    }
};

}  // namespace livescan
