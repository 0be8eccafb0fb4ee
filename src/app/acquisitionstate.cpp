/*
 * Defines the shared state and its reset, which starts rxText at 00,0.
 */
#include "app/acquisitionstate.h"

AcquisitionState acq;

void initialiseAcquisitionState()
{
    acq = AcquisitionState{};
    acq.rxText = QByteArrayLiteral("00,0");
    acq.currentTimeText.clear();
    acq.previousTimeText.clear();
}
