// What every driver test shares: a recording bus attached to the register seam for the
// length of one test, and the Mirvex register addresses written out as plain numbers, so
// that a wrong offset in the device header shows up as a wrong address in the log.
#pragma once

#include "NameParts.h"
#include "RecordingBus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace mvx::test {

using seam::BusAccess;
using seam::R;
using seam::W;

struct BusFixture {
    seam::RecordingBus bus;
    seam::BusAttachment attachment{bus};
};

class DriverTest : public ::testing::Test, protected BusFixture {};

template <typename Case>
class DriverTableTest : public ::testing::TestWithParam<Case>, protected BusFixture {};

// Names table cases after their `name` member in the test list.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

namespace addr {
constexpr std::uint32_t CLKCON0 = 0x40002000;
constexpr std::uint32_t CLKCON1 = 0x40002004;
constexpr std::uint32_t CLKDIS = 0x4000202C;
constexpr std::uint32_t XOSCCON = 0x40002410;
constexpr std::uint32_t CLKSYSDIV = 0x40002444;

constexpr std::uint32_t T3LD = 0x40002580;
constexpr std::uint32_t T3VAL = 0x40002584;
constexpr std::uint32_t T3CON = 0x40002588;
constexpr std::uint32_t T3CLRI = 0x4000258C;
constexpr std::uint32_t T3STA = 0x40002598;
constexpr std::uint32_t T3CON_ENABLE_ALIAS = 0x4204B114;
constexpr std::uint32_t T3STA_CLRI_ALIAS = 0x4204B304;

constexpr std::uint32_t GP0 = 0x40006000;
constexpr std::uint32_t GP1 = 0x40006030;
constexpr std::uint32_t GP2 = 0x40006060;
constexpr std::uint32_t GPCON = 0x00;
constexpr std::uint32_t GPOEN = 0x04;
constexpr std::uint32_t GPPUL = 0x08;
constexpr std::uint32_t GPOCE = 0x0C;
constexpr std::uint32_t GPIN = 0x14;
constexpr std::uint32_t GPOUT = 0x18;
constexpr std::uint32_t GPSET = 0x1C;
constexpr std::uint32_t GPCLR = 0x20;
constexpr std::uint32_t GPTGL = 0x24;

constexpr std::uint32_t SPI0 = 0x40004000;
constexpr std::uint32_t SPI1 = 0x40004400;
constexpr std::uint32_t SPISTA = 0x00;
constexpr std::uint32_t SPIRX = 0x04;
constexpr std::uint32_t SPITX = 0x08;
constexpr std::uint32_t SPIDIV = 0x0C;
constexpr std::uint32_t SPICON = 0x10;
constexpr std::uint32_t SPIDMA = 0x14;
constexpr std::uint32_t SPICNT = 0x18;

constexpr std::uint32_t COMTX = 0x40005000;
constexpr std::uint32_t COMRX = 0x40005000;
constexpr std::uint32_t COMIEN = 0x40005004;
constexpr std::uint32_t COMIIR = 0x40005008;
constexpr std::uint32_t COMLCR = 0x4000500C;
constexpr std::uint32_t COMMCR = 0x40005010;
constexpr std::uint32_t COMLSR = 0x40005014;
constexpr std::uint32_t COMMSR = 0x40005018;
constexpr std::uint32_t COMFBR = 0x40005024;
constexpr std::uint32_t COMDIV = 0x40005028;
} // namespace addr

} // namespace mvx::test
