// Finds EtherNet/IP devices with the Browser of st-ethernet-ip (broadcast
// ListIdentity to 255.255.255.255) and prints the first one found as a JSON
// line; exits with 1 if none answers in time.
//
//   node browse.js ORIGINATOR_ADDRESS TIMEOUT_MS
'use strict';
const { Browser } = require('st-ethernet-ip');

const address = process.argv[2] || '0.0.0.0';
const timeoutMs = Number(process.argv[3] || 8000);

const browser = new Browser(0, address, true, 500);
setTimeout(() => {
    console.error('no device answered');
    process.exit(1);
}, timeoutMs);

browser.on('New Device', (device) => {
    const found = {
        EncapsulationVersion: device.EncapsulationVersion,
        sin_family: device.socketAddress.sin_family,
        sin_port: device.socketAddress.sin_port,
        sin_addr: device.socketAddress.sin_addr,
        vendorID: device.vendorID,
        deviceType: device.deviceType,
        productCode: device.productCode,
        revision: device.revision,
        status: device.status,
        serialNumber: device.serialNumber,
        productName: device.productName,
        state: device.state,
    };
    console.log(JSON.stringify(found));
    process.exit(0);
});
