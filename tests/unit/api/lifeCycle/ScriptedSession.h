#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/Session.h"

// A session whose answers the test decides; the factory's device step
// yields it for every name (see LifeCycleTest.cpp).
class ScriptedSession : public tamsa::Session {
public:
    std::function<void()> onReset = [] {};
    std::function<void()> onGetTime = [] {};
    std::function<void(std::string&)> onGetText = [](std::string&) {};
    std::string lastText;
    static int& destroyed() {
        static int count = 0;
        return count;
    }

    ~ScriptedSession() override { ++destroyed(); }

    void getAttributeViBoolean(ViConstString, ViAttr, ViBoolean*) override {}
    void setAttributeViString(ViConstString, ViAttr, ViConstString value) override { lastText = value; }
    void getAttributeViInt32(ViConstString, ViAttr, ViInt32*) override {}
    void setAttributeViBoolean(ViConstString, ViAttr, ViBoolean) override {}
    void setAttributeViReal64(ViConstString, ViAttr, ViReal64) override {}
    void setAttributeViInt32(ViConstString, ViAttr, ViInt32) override {}
    void reset() override { onReset(); }
    void getAttributeViReal64(ViConstString, ViAttr, ViReal64*) override {}
    void getAttributeViString(ViConstString, ViAttr, std::string& value) override { onGetText(value); }
    void getTimeReferenceNames(std::string& value) override { onGetText(value); }
    void getTime(ViUInt32*, ViUInt32*, ViUInt16*) override { onGetTime(); }
};
