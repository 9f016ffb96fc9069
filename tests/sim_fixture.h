// A clean process for each test: the session as at load, the simulated
// platform empty, the virtual clock at 1000.
#pragma once

#include <gtest/gtest.h>

#include "capture/process_session.h"
#include "device/hid_transport.h"
#include "device/storage_transport.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_storage_device.h"

namespace livescan {

class SimTest : public ::testing::Test {
protected:
    sim::SimPlatform& sim = sim::SimPlatform::Instance();
    CaptureContext& context() { return TheContext(); }

    // Sets the session's transport as Init would have chosen it.
    void UseTransport(TransportKind kind) {
        const Transport* table = &NoTransport(kind);
        if (kind == TransportKind::Storage) table = &StorageTransport();
        if (kind == TransportKind::Hid) table = &HidTransport();
        context().transport.store(table);
    }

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
