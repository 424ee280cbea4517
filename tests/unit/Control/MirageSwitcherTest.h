// The mirror driver switch's test fixture: a switcher on the machine key and the helper process
// that calls it, in a case with its own root and log.
#pragma once

#include "../WinApi/LoggedTest.h"
#include "Control/ChannelConfiguration.h"
#include "Control/ConfigurationFile.h"
#include "Control/VncProcess.h"
#include "MirageSwitcher.h"

namespace orbex::test {

class MirageSwitcherTest : public LoggedTest {
protected:
    MirageSwitcher m_switcher{ConfigurationFile::kMachineKeyPath};
    ChannelConfiguration m_channel;
    VncProcess m_vnc{m_channel, m_switcher, nullptr};
};

}  // namespace orbex::test
