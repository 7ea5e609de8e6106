#pragma once

#include <functional>
#include <memory>
#include <string>

#include "IdleSession.h"

// A session whose answers the test decides; the factory's device step
// yields it for every name (see LifeCycleTest.cpp).
class ScriptedSession : public IdleSession {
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

    void setAttributeViString(ViConstString, ViAttr, ViConstString value) override { lastText = value; }
    void reset() override { onReset(); }
    void getAttributeViString(ViConstString, ViAttr, std::string& value) override { onGetText(value); }
    void getTimeReferenceNames(std::string& value) override { onGetText(value); }
    void getTime(ViUInt32*, ViUInt32*, ViUInt16*) override { onGetTime(); }
};
