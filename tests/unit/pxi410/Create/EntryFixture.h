// A device entry of a 410 as the configuration store hands it to the
// session factory, over the simulated board at kNode.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/DeviceEntry.h"
#include "unit/pxi410/BoardFixture.h"

namespace pxi410test {

class EntryTest : public BoardTest {
protected:
    const char* options() const override { return "firmware=0x17061512"; }

    void SetUp() override
    {
        BoardTest::SetUp();
        persistent.reset(cJSON_Parse(R"({"alias":"Dev1","serial_number":"1a2b","device_id":23377})"));
        runtime.reset(cJSON_CreateObject());
        cJSON_AddStringToObject(runtime.get(), "interface_path", kNode.c_str());
    }

    qxjsonconfig::DeviceEntry entry() const
    {
        return qxjsonconfig::DeviceEntry("PCI:VEN_abcd&DEV_5b51&SUBSYS_abcd0012&REV_03/0000:00:e0:00",
                                         persistent.get(), runtime.get());
    }
    // Replaces (or, with NULL, removes) a member of one of the objects.
    static void set(cJSON* object, const char* name, cJSON* value)
    {
        cJSON_DeleteItemFromObjectCaseSensitive(object, name);
        if (value != nullptr) {
            cJSON_AddItemToObject(object, name, value);
        }
    }

    Tree persistent{nullptr, &cJSON_Delete};
    Tree runtime{nullptr, &cJSON_Delete};
};

}  // namespace pxi410test
