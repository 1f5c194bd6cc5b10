// The line settings of a terminal device, shared by the serial link and the line-unit simulator.
#pragma once

// Sets fd to baudRate, 8 data bits, no parity, 1 stop bit, with a transparent line
// discipline: no echo, no canonical lines, no signal characters, no CR/NL translation, no
// output processing, no software flow control, BREAK not flushing the queues; the
// receiver on and the modem-status lines ignored (CREAD, CLOCAL); a read takes whatever
// is queued (VMIN 1, VTIME 0). Hardware flow control (CRTSCTS), HUPCL and the modem lines
// stay as they were. Reads the settings back and checks that they took.
// Returns false on any failure, an unsupported baud rate included, with errno set.
bool ConfigureLine(int fd, unsigned baudRate);
