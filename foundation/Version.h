#pragma once

// The application's version text.
inline constexpr const char kTessalyPadVersion[] = "2.2.0.5165";
