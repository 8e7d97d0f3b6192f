#pragma once

class QWidget;

// Keeps a window above others without moving, sizing or activating it.
void SetTopmost(QWidget *window);
