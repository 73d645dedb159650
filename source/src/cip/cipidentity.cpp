/*
 * Holds the device identity that electronic keys are compared with, starting from the configured
 * defaults.
 */
#include "cipidentity.h"

#include "tessel_user_conf.h"

uint16_t vendor_id_ = TESSEL_DEVICE_VENDOR_ID;
uint16_t device_type_ = TESSEL_DEVICE_TYPE;
uint16_t product_code_ = TESSEL_DEVICE_PRODUCT_CODE;
CipRevision revision_ = {TESSEL_DEVICE_MAJOR_REVISION, TESSEL_DEVICE_MINOR_REVISION};
uint16_t status_ = 0;
// Stays 0 until it is set at run time.
uint32_t serial_number_ = 0;
std::string product_name_ = TESSEL_DEVICE_NAME;
