#pragma once
// What a screen reader says of a window's controls, set from one table.
#include <initializer_list>

class QWidget;

struct AccessibleText {
    QWidget *control;
    const char *name;        // UTF-8; nullptr: the control's own text
    const char *description; // UTF-8; nullptr: none
};

// A name where the control's text does not say what it is (an edit box would
// be named after its group, a blank would be read out) or it has none; a
// description where the name is a changing value: a readout keeps its text as
// its name, so the current value is what is read.
void setAccessibleTexts(std::initializer_list<AccessibleText> table);
