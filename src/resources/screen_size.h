// The film's screen: 640 by 480 in 256 colours. Every full-screen size in
// the program, its tools and its tests comes from here.
#pragma once

constexpr int SCREEN_W_PX = 640;
constexpr int SCREEN_H_PX = 480;
