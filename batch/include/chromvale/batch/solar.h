// SPDX-License-Identifier: MIT
// The sun's elevation at a place and time, by NOAA's solar position equations (those of
// its solar calculator, after Meeus): the sun's apparent longitude and declination, the
// equation of time, the hour angle, and the elevation above the horizon corrected for
// atmospheric refraction as the calculator corrects it.
#pragma once

#include <cstdint>

namespace chromvale::batch {

// Degrees above the horizon (negative below) at latitude and longitude (degrees, north
// and east positive) at this many seconds after 1970-01-01T00:00:00 UTC.
double solar_elevation(double latitude, double longitude, std::int64_t utc_seconds);

}  // namespace chromvale::batch
