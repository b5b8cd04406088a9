// Angles and the constants every subsystem shares. Angles are held in radians and
// printed in degrees.
#pragma once

#include <numbers>

namespace shared {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kDegToRad = kPi / 180.0;
inline constexpr double kRadToDeg = 180.0 / kPi;

constexpr double rad(double degrees) { return degrees * kDegToRad; }
constexpr double deg(double radians) { return radians * kRadToDeg; }

// The seven-digit degree factor with which 2-theta values of the intensity data, the
// background points and the excluded regions are taken into radians and printed back
// in degrees. Both directions use this one factor, so a 2-theta printed in the listing
// or written to a pattern file is the number that was read, to the last digit.
inline constexpr double kDataDegToRad = 0.01745329;
inline constexpr double kDataRadToDeg = 57.29578;
// A right angle to seven digits: the Bragg angle from which the surface-roughness models
// count, in their values and in their derivatives alike.
inline constexpr double kDataHalfPi = 1.570796;

// Grams in one atomic mass unit (1 / 6.02214E23, the figure the composition table
// prints): the mass and density of a cell's content.
inline constexpr double kGramPerAmu = 1.660539E-24;

}  // namespace shared
