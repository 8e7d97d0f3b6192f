#pragma once

class QFrame;
class QWidget;

// The raised panel with "TALMENO" at the head of the suite's forms, centred
// across the form at 120 twips from its top.
QFrame *makeTitlePanel(QWidget *form, int widthTwips, int heightTwips);

// Places a form of fixed size in the middle of its screen's available area,
// within it.
void centreOnScreen(QWidget *form);
