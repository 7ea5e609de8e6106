/*
 * Gives tests a concrete session to register or derive from when its attributes don't matter. The
 * getters return without writing their output argument, so a caller must give a ViBoolean, ViInt32
 * or ViReal64 a value before reading it back.
 */
#pragma once

#include <string>

#include "api/Session.h"

// Implements only what every session class must, doing nothing; everything
// else is the base's default.
class IdleSession : public tamsa::Session {
public:
    void getAttributeViBoolean(ViConstString, ViAttr, ViBoolean*) override {}
    void setAttributeViString(ViConstString, ViAttr, ViConstString) override {}
    void getAttributeViInt32(ViConstString, ViAttr, ViInt32*) override {}
    void setAttributeViBoolean(ViConstString, ViAttr, ViBoolean) override {}
    void setAttributeViReal64(ViConstString, ViAttr, ViReal64) override {}
    void setAttributeViInt32(ViConstString, ViAttr, ViInt32) override {}
    void reset() override {}
    void getAttributeViReal64(ViConstString, ViAttr, ViReal64*) override {}
    void getAttributeViString(ViConstString, ViAttr, std::string&) override {}
};
