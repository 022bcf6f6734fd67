#pragma once
// int 14h: the BIOS serial service, or a FOSSIL driver (bios/fossil.h) when the machine is
// set up with one resident.
//
// The BIOS service, DX = port (0 = COM1), base address from the BIOS data area; a port whose
// base is 0 leaves the registers alone:
//   00h  initialise from AL:  bits 7-5 speed  000 110  001 150  010 300  011 600
//                                             100 1200 101 2400 110 4800 111 9600
//        bits 4-3 parity (01 odd, 11 even), bit 2 two stop bits, bits 1-0 data bits - 5;
//        AH = line status, AL = modem status
//   01h  send AL: raises DTR and RTS, waits for DSR, CTS and THR empty; AH = line status,
//        bit 7 set when it timed out
//   02h  receive into AL: raises DTR, waits for DSR and data; AH = line errors, bit 7 time-out
//   03h  AH = line status, AL = modem status
// Anything else (04h included, so the FOSSIL presence test fails) changes nothing.

#include <cstdint>

#include "machine/clock.h"

namespace machine {
class Machine;
}

namespace machine::bios {

// How long the BIOS waits for the modem or the UART before it reports a time-out.
inline constexpr Micros kBiosSerialTimeout{1'000'000};

void install_serial_services(Machine& m);

}  // namespace machine::bios
