#pragma once

#include "update/forms/frmupdate.h"

#include <functional>
#include <memory>

// frmupdate as the self-update and the module update show it while files
// are fetched and expanded: the unpacking indicator in place of the bar.
// None when the program runs without windows.
std::unique_ptr<frmupdate> showUnpackingForm();

// A progress call for expandFile that repaints form now and then; an empty
// function without a form.
std::function<void()> repaintNowAndThen(frmupdate *form);
