// The Controller of st-ethernet-ip with a route (port 1, slot 0), the way it
// talks to a ControlLogix: it reads the device's identity with
// Get_Attribute_All through Unconnected Send (the first step of its default
// set-up, called here on its own: the next step lists a Logix controller's
// tags, which this device has not), and a Get_Attribute_Single goes the same
// way. Prints one JSON line: the properties read and the product name
// attribute in hex. Exits with 1 on failure.
//
//   node read_identity_routed.js DEVICE_ADDRESS
'use strict';
const { Controller } = require('st-ethernet-ip');

async function main() {
    const plc = new Controller(false);
    await plc.connect(process.argv[2], 0, false);
    await plc.readControllerProps();
    const name = await plc.getAttributeSingle(0x01, 1, 7);
    const props = plc.properties;
    console.log(JSON.stringify({
        properties_name: props.name,
        properties_serial: props.serial_number,
        properties_version: props.version,
        name: name.toString('hex'),
    }));
    plc.destroy();
    process.exit(0);
}

main().catch((err) => {
    console.error(String((err && err.message) || JSON.stringify(err)));
    process.exit(1);
});
