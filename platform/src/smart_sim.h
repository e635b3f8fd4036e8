// The host simulation of a disk's SMART pass-through (see kest/plat_smart.h).
#pragma once
#include <cstdint>
#include <string>

namespace kplat::smart {

// The ATA registers of one command, as a transport carried them.
struct AtaCmd {
    uint8_t command = 0;
    uint8_t feature = 0;
    uint8_t count = 0;
    uint8_t lbaLow = 0;
    uint8_t lbaMid = 0;
    uint8_t lbaHigh = 0;
    bool hasLbaMidHigh = false; // the transport carries LBA mid and high
};

// What the faults file says about one request.
struct Fault {
    int err = 0;             // errno to fail the request with; 0 none
    bool setsStatus = false; // sgio: the status fields below replace the outcome
    int status = 0;
    int host = 0;
    int driver = 0;
};

// The folder "<path>.smart" of a simulated disk's descriptor; "" otherwise.
std::string Folder(int fd);

// Appends the call line and consults the faults file for this request and
// command (nullptr: the request without a buffer).
Fault Request(const std::string &dir, const char *request, const AtaCmd *pCmd, const std::string &callLine);

// The answer of the disk: true and, for a command that reads a block, its 512
// bytes in data (*pHasData set); *pCount is the count register after it.
// false: the disk aborts the command.
bool Answer(const std::string &dir, const AtaCmd &c, uint8_t data[512], bool *pHasData, uint8_t *pCount);

// IDENTIFY words as the IDE driver keeps them (host order); false when the
// disk has no identify block.
bool Identity(const std::string &dir, uint16_t words[256]);

// "aa bb cc" of n bytes.
std::string Hex(const uint8_t *p, size_t n);

}  // namespace kplat::smart
