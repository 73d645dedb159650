// Reads attributes with the Controller of st-ethernet-ip: a session without
// a route (the device is the target itself) and unconnected
// Get_Attribute_Single requests. Prints one JSON line: per request the reply
// data in hex, or "status:XX" for a refused one. Exits with 1 on failure.
//
//   node read_attributes.js DEVICE_ADDRESS
'use strict';
const { Controller } = require('st-ethernet-ip');

const requests = {
    vendor: [0x01, 1, 1],
    device_type: [0x01, 1, 2],
    product_code: [0x01, 1, 3],
    revision: [0x01, 1, 4],
    status: [0x01, 1, 5],
    serial: [0x01, 1, 6],
    name: [0x01, 1, 7],
    no_state: [0x01, 1, 8],
    input_data: [0x04, 100, 3],
    input_size: [0x04, 100, 4],
    interface: [0xF5, 1, 5],
    mac: [0xF6, 1, 3],
};

async function main() {
    const plc = new Controller(false);
    await plc.connect(process.argv[2], Buffer.alloc(0), false);
    const out = {};
    for (const [key, [cls, instance, attribute]] of Object.entries(requests)) {
        try {
            const data = await plc.getAttributeSingle(cls, instance, attribute);
            out[key] = data.toString('hex');
        } catch (err) {
            if (err && err.generalStatusCode !== undefined) {
                out[key] = 'status:' + err.generalStatusCode.toString(16).padStart(2, '0');
            } else {
                throw err;
            }
        }
    }
    console.log(JSON.stringify(out));
    plc.destroy();
    process.exit(0);
}

main().catch((err) => {
    console.error(String((err && err.message) || err));
    process.exit(1);
});
