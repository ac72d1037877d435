#pragma once
// Tests that compare the words of a reason run in English: the language is
// fixed for each test, whatever a settings file or an earlier test chose.

#include <gtest/gtest.h>

#include "messages/messages.h"
#include "support/writable_state.h"

class English_Texts : public ::testing::Test {
protected:
    void SetUp() override {
        Messages_Reset();
        Messages_Writable().LngId = 2;
    }
    void TearDown() override { Messages_Reset(); }
};
