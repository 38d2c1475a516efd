// The diagnostic text kit.
#include <cmath>
#include <limits>
#include <thread>

#include "Fixtures.h"

TEST(PlainText, KeepsAtMost511Characters) {
    const std::wstring Long(600, L'a');
    PlainText T(Long.c_str());
    EXPECT_EQ(T.Len, 511u);
    EXPECT_EQ(std::wstring(*T), Long.substr(0, 511));
    T + L"more";
    EXPECT_EQ(T.Len, 511u);
    EXPECT_EQ(std::wcslen(*T), 511u);
}

TEST(PlainText, TheSeventeenthBuilderReusesTheFirstBuffer) {
    PlainText First(L"first");
    const wchar_t* Buffer = *First;
    for (int I = 0; I < 15; ++I) PlainText Other;
    PlainText Seventeenth(L"x");
    EXPECT_EQ(*Seventeenth, Buffer);
}

TEST(PlainText, NumbersFormatAsInts) {
    struct Case {
        PlainText Text;
        const wchar_t* Expected;
    } Cases[] = {
        {PlainText() + 1.9f, L"1"},
        {PlainText() + -1.9f, L"-1"},
        {PlainText() + 3e9f, L"-2147483648"},
        {PlainText() + NAN, L"-2147483648"},
        {PlainText() + 4294967295u, L"-1"},
        {PlainText() + 2147483648u, L"-2147483648"},
        {PlainText() + -42, L"-42"},
        {PlainText() + reinterpret_cast<const void*>(0x10), L"16"},
    };
    for (const Case& C : Cases) EXPECT_EQ(std::wstring(*C.Text), C.Expected);
}

// Floats truncate toward zero; beyond the int range, or not a number, they print as the
// int minimum. Each value goes in once as a constant the compiler sees (and may fold,
// with link-time optimisation across the call) and once through memory it cannot see.
TEST(PlainText, FloatsBeyondTheIntRangeOrNotANumberPrintTheMinimum) {
    const float Inf = std::numeric_limits<float>::infinity();
    struct Case {
        float Value;
        PlainText Folded;
        const wchar_t* Expected;
    } Cases[] = {
        {2147483520.f, PlainText() + 2147483520.f, L"2147483520"},
        {2147483648.f, PlainText() + 2147483648.f, L"-2147483648"},
        {3e9f, PlainText() + 3e9f, L"-2147483648"},
        {-2147483648.f, PlainText() + -2147483648.f, L"-2147483648"},
        {-2147483904.f, PlainText() + -2147483904.f, L"-2147483648"},
        {-3e9f, PlainText() + -3e9f, L"-2147483648"},
        {Inf, PlainText() + Inf, L"-2147483648"},
        {-Inf, PlainText() + -Inf, L"-2147483648"},
        {NAN, PlainText() + NAN, L"-2147483648"},
        {-0.5f, PlainText() + -0.5f, L"0"},
        {123456.9f, PlainText() + 123456.9f, L"123456"},
    };
    for (const Case& C : Cases) {
        volatile float Hidden = C.Value;
        EXPECT_EQ(std::wstring(*C.Folded), C.Expected) << C.Value;
        EXPECT_EQ(std::wstring(*(PlainText() + float(Hidden))), C.Expected) << C.Value;
    }
}

TEST(PlainText, VectorsAndIntegersHaveCompactForms) {
    EXPECT_EQ(std::wstring(vx::Vector{1.5f, -2.5f, 3, 0}.String()), L"(1,-2,3,0)");
    EXPECT_EQ(std::wstring(vx::Integers{1, 2, 3, 0}.String()), L"[1,2,3,0]");
    EXPECT_EQ(std::wstring(*(PlainText(L"at ") + vx::Vector{7, 8, 9, 1})), L"at (7,8,9,1)");
    EXPECT_EQ(std::wstring(*(PlainText(L"at ") + FVector{7, 8, 9, 1})), L"at (7,8,9,1)");
}

TEST(PlainText, ObjectsPrintTheirNames) {
    UObject Object;
    Object.Name = StandInAddName(L"Trigger7");
    EXPECT_EQ(std::wstring(*(PlainText(L"hit ") + &Object)), L"hit Trigger7");
    EXPECT_EQ(std::wstring(*(PlainText(L"hit ") + static_cast<UObject*>(nullptr))), L"hit ");
}

TEST(PlainText, AnsiKeepsTheLowByteAndResetEmpties) {
    PlainText T(L"\u00e9\u20ac!");
    const char* Narrow = T.Ansi();
    EXPECT_EQ(static_cast<unsigned char>(Narrow[0]), 0xE9);
    EXPECT_EQ(static_cast<unsigned char>(Narrow[1]), 0xAC);
    EXPECT_EQ(Narrow[2], '!');
    EXPECT_EQ(Narrow[3], '\0');
    T.Reset();
    EXPECT_EQ(T.Len, 0u);
    EXPECT_EQ((*T)[0], L'\0');
}

TEST(DebugAids, TokensCountThemselvesAndALockWaitsForItsByte) {
    const int Before = DebugToken::Count;
    {
        DebugToken A('a'), B('\0');
        EXPECT_EQ(DebugToken::Count, Before + 2);
    }
    EXPECT_EQ(DebugToken::Count, Before);

    char Flag = 1;
    DebugLock Immediate(&Flag, 0);  // differs already: returns at once
    std::thread Releaser([&] { reinterpret_cast<volatile char&>(Flag) = 0; });
    DebugLock Waiting(&Flag, 1);
    Releaser.join();
    EXPECT_EQ(Flag, 0);
}
