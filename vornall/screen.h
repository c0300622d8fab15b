// VORNALL's screen: the five operations that paint its fixed layout through the Console.
//
// Rows 1-4 hold the banner box (columns 1-48), row 5 the key hint, rows 1 and 3 from column 50
// the status fields, rows 6-21 the output area where the archivers write, rows 20-25 the closing
// area. Each operation raises what the Console operations it uses raise (error 5 on a screen
// narrower than 80 columns).
#pragma once

#include "core/console.h"

namespace vorn {

/// Clears the screen in white on blue and paints the banner box and the key hint; leaves the
/// colours at white on black.
void paintBanner(Console& console);
/// Writes the logo file name from (1, 50) and the entry name between two arrows from (3, 50);
/// neither field is blanked first. Leaves the colours at white on black.
void showStatus(Console& console, const Bytes& logoFileName, const Bytes& entryName);
/// Blanks rows 6-21 in the current colours and leaves the cursor at (6, 1).
void clearOutputArea(Console& console);
/// Writes "USER ABORTED" and a line end at the cursor, in the current colours.
void showAborted(Console& console);
/// Blanks rows 20-25 in the current colours and writes "DONE!" and a line end from (24, 1).
void showDone(Console& console);

}  // namespace vorn
