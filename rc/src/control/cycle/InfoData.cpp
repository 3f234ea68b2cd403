/*
 * Defines the zero-initialised working record and the two capture rings, both with kQueueCells
 * cells.
 */
#include "control/cycle/InfoData.h"

namespace rc::control {

InfoData DataCapture::s_datacapture{};
mpmc_bounded_queue<InfoData> DataCapture::s_data_capture_queue(DataCapture::kQueueCells);
mpmc_bounded_queue<InfoDataDev> DataCapture::s_data_capturedev_queue(DataCapture::kQueueCells);

}  // namespace rc::control
