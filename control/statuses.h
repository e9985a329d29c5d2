// The statuses quorlin ends with.
#pragma once

inline constexpr int kStatusPosted = 0;  // also after the usage text
inline constexpr int kStatusFailed = 1;
