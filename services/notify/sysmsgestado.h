#pragma once

// The steps of a delivery that raise a message's estado (the mail's own 5 is
// added by the mailer). Each runs its own statement on DbConn1.
enum class EstadoStep {
    Acknowledged = 1, // closed with the pop-up's close button
    Shown = 2, // the pop-up was shown
    TooManyPopups = 3, // due while five pop-ups were open: neither shown nor mailed
    NoAddress = 10, // mail wanted, but the user has no address
};

// False when the statement failed (logged); estado then keeps its value and
// the message is taken again on a later tick.
bool raiseEstado(int codigo, EstadoStep step);
