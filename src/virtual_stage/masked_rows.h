// The film draws most of its frames with full-screen masked blits, and the
// capture draws seven times as many frames as it keeps. The library's own
// routine for 8-bit memory bitmaps goes pixel by pixel through its bank
// switch; this one does the same copy eight pixels at a time.
#pragma once

// Makes every masked_blit between 8-bit memory bitmaps use it. The library
// still clips first; the pixels drawn are the same.
void draw_masked_rows_eight_at_a_time();
