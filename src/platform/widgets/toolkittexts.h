#pragma once
// The toolkit's own texts (the save dialog's title, labels and buttons, an
// edit box's context menu) in French, as the rest of the program, whatever
// the system's language: numbers, dates and times alone follow the region.
// The texts come from Qt's French translation (Debian: qt6-translations-l10n);
// without it they stay in English. Returns whether they were found.
bool useFrenchToolkitTexts();
