/*
 * Default bodies for the stage base: locking does nothing, initialisation and every configuration
 * query answer no, and Repair reports success, so a stage overrides only what it handles.
 */
#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"

VSPipelineStage::VSPipelineStage() {}

VSPipelineStage::~VSPipelineStage() {}

void VSPipelineStage::lock() {}

void VSPipelineStage::unlock() {}

bool VSPipelineStage::Init() {
  return false;
}

bool VSPipelineStage::IsCurrentConfig(PMDictionary&) {
  return false;
}

bool VSPipelineStage::CanAdoptConfig(PMDictionary&) {
  return false;
}

bool VSPipelineStage::AdoptConfig(PMDictionary&) {
  return false;
}

bool VSPipelineStage::ChangeAdoptConfig(PMDictionary&) {
  return false;
}

bool VSPipelineStage::Repair() {
  return true;
}
