// Shared test scaffolding: the stand-in engine's records, and clean log devices.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Engine.h"
#include "Voxtrel.h"

inline FVector V(float X, float Y, float Z) { return {X, Y, Z, 0}; }

// The queries pass over rows whose bit is clear, so a bit must be set exactly while a
// cell of its row lists an entry; the same for a row's cell bits, in grids that keep them. The first row or layer whose bit disagrees with its
// lists, or the row count behind Sparse(), or "" when all agree.
inline std::string FillBitsAgainstLists(const Grid& G) {
    int Rows = 0;
    for (int X = 0; X < G.Size.X; ++X) {
        bool Layer = false;
        for (int Y = 0; Y < G.Size.Y; ++Y) {
            bool Row = false;
            uint32_t Cells = 0;
            for (int Z = 0; Z < G.Size.Z; ++Z) {
                const bool Filled = G.Nodes[(X * G.Size.Y + Y) * G.Size.Z + Z].Actors.Num() > 0;
                Row |= Filled;
                Cells |= uint32_t(Filled) << (Z & 31);
            }
            const std::string Where = std::to_string(X) + "," + std::to_string(Y);
            if (G.RowFilled(X, Y) != Row) return "row " + Where;
            if (G.CellBitsKept() && G.FilledCellBits(X, Y) != Cells) return "cells of row " + Where;
            Layer |= Row;
            Rows += Row;
        }
        if (G.LayerFilled(X) != Layer) return "layer " + std::to_string(X);
    }
    if (G.Sparse() != (Rows * 4 < G.Size.X * G.Size.Y)) return "row count";
    return "";
}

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
