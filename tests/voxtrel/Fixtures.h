// Shared test scaffolding: the stand-in engine's records, and clean log devices.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Engine.h"
#include "Voxtrel.h"

inline FVector V(float X, float Y, float Z) { return {X, Y, Z, 0}; }

// Clears what the stand-in engine remembers, before and after each test.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override {
        Clear();
        FStandInAsserts::SetMode(FStandInAsserts::EMode::Return);
    }
    static void Clear() {
        StandInLog().Clear();
        StandInError().Clear();
        FStandInAsserts::Failed().clear();
        FStandInMalloc::Reset();
        StandInUnwindHistory().clear();
    }
    static const std::vector<std::wstring>& LogLines() { return StandInLog().Lines(); }
    static const std::vector<std::wstring>& ErrorLines() { return StandInError().Lines(); }
};
