// SPDX-License-Identifier: MIT
// The equations, in the calculator's own order and constants; angles are in degrees
// between the steps, as there.
#include "chromvale/batch/solar.h"

#include <cmath>
#include <numbers>

namespace chromvale::batch {
namespace {

// Degrees are turned to radians only inside the three helpers below, so every step in between
// stays in degrees; asin and acos results are divided by this constant to come back.
constexpr double kDegree = std::numbers::pi / 180;

double sin_deg(double a) {
  return std::sin(a * kDegree);
}
double cos_deg(double a) {
  return std::cos(a * kDegree);
}
double tan_deg(double a) {
  return std::tan(a * kDegree);
}

// The refraction the calculator adds, in degrees, for a true elevation e.
double refraction(double e) {
  // Above 85 degrees the added refraction is taken as zero.
  if (e > 85) return 0;
  double seconds = 0;
  if (e > 5) {
    const double t = tan_deg(e);
    // Each branch gives the correction in arcseconds: a series in the tangent of the elevation
    // above 5 degrees, a polynomial in the elevation near the horizon, and a tangent term below
    // -0.575 degrees.
    seconds = 58.1 / t - 0.07 / (t * t * t) + 0.000086 / std::pow(t, 5);
  } else if (e > -0.575) {
    seconds = 1735 + e * (-518.2 + e * (103.4 + e * (-12.79 + e * 0.711)));
  } else {
    seconds = -20.772 / tan_deg(e);
  }
  // Dividing by 3600 turns arcseconds into degrees, the unit the caller adds to the elevation.
  return seconds / 3600;
}

}  // namespace

double solar_elevation(double latitude, double longitude, std::int64_t utc_seconds) {
  // 2440587.5 is the Julian Day of the Unix epoch, so utc_seconds 0 gives 2440587.5 and each
  // further 86400 seconds adds one day.
  const double julian_day = static_cast<double>(utc_seconds) / 86400.0 + 2440587.5;
  const double t = (julian_day - 2451545) / 36525;  // Julian centuries
  const double mean_longitude = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360);
  const double mean_anomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
  const double eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  const double centre = sin_deg(mean_anomaly) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                        sin_deg(2 * mean_anomaly) * (0.019993 - 0.000101 * t) +
                        sin_deg(3 * mean_anomaly) * 0.000289;
  const double true_longitude = mean_longitude + centre;
  const double omega = 125.04 - 1934.136 * t;
  const double apparent_longitude = true_longitude - 0.00569 - 0.00478 * sin_deg(omega);
  const double mean_obliquity =
      23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60;
  const double obliquity = mean_obliquity + 0.00256 * cos_deg(omega);
  const double declination = std::asin(sin_deg(obliquity) * sin_deg(apparent_longitude)) / kDegree;
  const double y = tan_deg(obliquity / 2) * tan_deg(obliquity / 2);
  const double equation_of_time =
      4 *
      (y * sin_deg(2 * mean_longitude) - 2 * eccentricity * sin_deg(mean_anomaly) +
       4 * eccentricity * y * sin_deg(mean_anomaly) * cos_deg(2 * mean_longitude) -
       0.5 * y * y * sin_deg(4 * mean_longitude) -
       1.25 * eccentricity * eccentricity * sin_deg(2 * mean_anomaly)) /
      kDegree;  // minutes
  // The double modulo keeps times before the epoch in range: utc_seconds -60 gives -60 % 86400 =
  // -60, then 86340 % 86400 = 86340, which is 1439 minutes.
  const double day_minutes = static_cast<double>(((utc_seconds % 86400) + 86400) % 86400) / 60.0;
  // fmod keeps the sign of its first argument, so a negative sum, as in far western longitudes, is
  // wrapped by the next line to lie in [0, 1440).
  double solar_time = std::fmod(day_minutes + equation_of_time + 4 * longitude, 1440);
  if (solar_time < 0) solar_time += 1440;
  const double hour_angle = solar_time / 4 < 0 ? solar_time / 4 + 180 : solar_time / 4 - 180;
  const double cos_zenith = sin_deg(latitude) * sin_deg(declination) +
                            cos_deg(latitude) * cos_deg(declination) * cos_deg(hour_angle);
  // Rounding can push cos_zenith a little past 1 or -1, where acos would return NaN, so it is
  // clamped first.
  const double elevation = 90 - std::acos(std::fmax(-1.0, std::fmin(1.0, cos_zenith))) / kDegree;
  // The returned elevation is the geometric one plus the refraction computed from it.
  return elevation + refraction(elevation);
}

}  // namespace chromvale::batch
