// Opening, polling and closing the port, end to end over a pseudo-terminal
// served by the instrument simulator.
#include "platform/comled.h"
#include "platform/comport.h"
#include "simulator.h"
#include "testsupport.h"

#include <QGroupBox>
#include <QPushButton>

using PortTest = FormTest;

TEST_F(PortTest, OpensOnTheSimulatorAndPolls)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    EXPECT_TRUE(form->ComLed1->isLit());
    ASSERT_TRUE(waitFor([&] { return sim.requestTimesNs().size() >= 10; }, 3000));
    ASSERT_TRUE(waitFor([&] { return acq.history[29] == 23.5; }, 3000));
}
