// SPDX-License-Identifier: BSD-3-Clause
/*
 * libkorvane: a Scicos block that links a simulation to a device on a
 * serial line, and the building blocks it is made of.
 *
 * Every function here has C linkage and an unmangled name. Results are small
 * integers; nothing here prints or throws. The queue, checksum and coder
 * functions neither allocate nor wait. korvane_fnc takes the block's state
 * from the host's allocator at initialisation, waits in direct mode while a
 * frame goes out, and at ending waits for the worker; TaskCyclic waits while
 * the bytes it writes go out.
 */
#ifndef KORVANE_H
#define KORVANE_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(KORVANE_BUILDING)
#    define KORVANE_API __declspec(dllexport)
#  else
#    define KORVANE_API __declspec(dllimport)
#  endif
#else
#  define KORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Byte queue ------------------------------------------------------ */

#define SERIAL_FIFO_SLOTS 4096

/*
 * Ring buffer of bytes with one writer and one reader, no lock. Holds at most
 * SERIAL_FIFO_SLOTS - 1 bytes: one slot stays free to tell full from empty.
 *
 * The two positions are 32-bit integers accessed atomically; each is stored
 * only by its own side. The padding keeps them at least one cache line apart
 * so the writer and the reader do not bounce one line between two cores. It
 * is padding and not alignas because the record lives inside memory from the
 * host's allocator, which promises only 16-byte alignment.
 *
 * Each side also keeps, on its own line, the last value it loaded of the
 * other side's position, and loads that position again only when its view
 * says full (writer) or empty (reader): most operations then touch no line
 * the other core writes. A view is never ahead of the position it copies, so
 * it can only make the queue look fuller or emptier than it is, and -1 is
 * returned only after a fresh load. Hence the positions are set only by
 * SerialFIFOInit and the operations, never directly.
 *
 * The record must not be moved or copied while a thread uses it.
 */
typedef struct SerialFIFO {
    uint8_t data[SERIAL_FIFO_SLOTS];
    int32_t write_pos;              /* next slot to fill; writer only */
    int32_t writer_view;            /* read_pos as the writer last saw it; writer only */
    uint8_t write_pad[56];
    int32_t read_pos;               /* oldest queued slot; reader only */
    int32_t reader_view;            /* write_pos as the reader last saw it; reader only */
    uint8_t read_pad[56];
} SerialFIFO;

/* Empties the queue; data is left as it is. Must not overlap any other call
 * on the same queue. */
KORVANE_API void SerialFIFOInit(SerialFIFO *fifo);
/* Writer side. Appends *byte: 0, or -1 when the queue is full (nothing
 * changes). */
KORVANE_API int SerialFIFOWrite(SerialFIFO *fifo, const uint8_t *byte);
/* Reader side. Takes the oldest byte into *byte: 0, or -1 when the queue is
 * empty (*byte is left as it was). */
KORVANE_API int SerialFIFORead(SerialFIFO *fifo, uint8_t *byte);

/* ---- Frame checksum --------------------------------------------------- */

/* Initial value of the frame CRC. */
#define KORVANE_CRC_INIT 0x43A6u

/* One byte of the reflected CRC-16 with polynomial 0x1021 (RFC 1662 FCS-16
 * table). No initial value or final XOR of its own. */
KORVANE_API uint16_t base64comm_crc(uint16_t crc, uint8_t byte);

/* ---- Base64 stream coder ---------------------------------------------- */

/*
 * One character per call, in either direction, over a byte buffer that the
 * caller owns. Neither direction touches a byte at or past `capacity`.
 *
 * Encoder: `length` is the index of the byte the next character starts in.
 * Decoder: `length` counts complete bytes; while `phase` is not 0,
 * buffer[length] holds the incomplete byte.
 */
typedef struct binarysource {
    uint8_t *buffer;
    uint16_t capacity;
    uint16_t length;
    uint8_t finished;
    uint8_t phase;
} binarysource;

#define BINARYSOURCE_DONE 0u
#define BINARYSOURCE_END 1u
#define BINARYSOURCE_NOTHING 255u

KORVANE_API void binarysource_init(binarysource *coder, uint8_t *buffer, uint16_t capacity);
/* Encodes: stores the next character through `out` and returns 0; returns 1
 * at the end (nothing stored), every time after that too. */
KORVANE_API uint8_t binarysource_getnextbase64(binarysource *coder, char *out);
/* Decodes one character: 0 taken, 1 end of data ("=" now or before),
 * 255 refused (not base64, or the buffer is full). Lenient: every code from
 * 0x30 up decodes to some value. */
KORVANE_API uint8_t binarysource_putnextbase64(binarysource *coder, uint8_t ch);
KORVANE_API uint16_t binarysource_getlength(const binarysource *coder);

/* ---- Worker tasks ------------------------------------------------------ */

/* The tasks of a threaded block's worker; `state` is the block's state.
 * Each returns 0. TaskCyclicc does nothing. */
KORVANE_API int32_t TaskStart(void *state);
KORVANE_API int32_t TaskCyclic(void *state);
KORVANE_API int32_t TaskEnd(void *state);
KORVANE_API int32_t TaskCyclicc(void *state);

/* ---- The block ---------------------------------------------------------- */

/* The computational function (type 4) that Scicos calls for every event of
 * a block instance. Declared only where the host's scicos_block record is
 * known, that is after scicos_block4.h. */
#ifdef __SCICOS_BLOCK4_H__
KORVANE_API void korvane_fnc(scicos_block *block, int flag);
#endif

/*
 * Ends the link of every block instance that is still running in this
 * process, as its ending (flag 5) would: workers stopped, what they had
 * queued sent within the port's close bound, ports closed with their
 * settings put back. The states stay allocated, as a running simulation may
 * still call its blocks: from then on they do nothing, and the engine's
 * ending gives each back; a run that never ends has its states given back
 * when the next run starts (which also ends, with one line, any link such a
 * run left running). Safe during a run and between runs. Returns the number
 * of links ended.
 */
KORVANE_API int32_t korvane_close_all(void);
/* The same for Scilab's call(): the number ended goes to *ended. */
KORVANE_API void korvane_close_all_scilab(int32_t *ended);

/*
 * Lists the machine's serial devices, one line each, with the USB identity
 * that a port name "usb:VID:PID:SERIAL" picks a device by and the driver:
 * "usb:0403:6001:A10K3JQ2 -> ttyUSB0 (driver ftdi_sio)", or
 * "ttyS4 (driver serial; no USB identity)"; "no serial devices" when there
 * are none. Writes at most size - 1 characters and a NUL into text, as
 * snprintf does, and returns the length of the whole listing. Opens no
 * device; reads sysfs on Linux, SetupAPI on Windows.
 */
KORVANE_API int32_t korvane_list_ports(char *text, int32_t size);
/* The same for Scilab's call(), which passes every argument by address:
 * the whole listing's length goes to *length. */
KORVANE_API void korvane_list_ports_scilab(char *text, const int32_t *size, int32_t *length);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_H */
