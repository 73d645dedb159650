// Reads and writes tags of a Logix controller (or the tag simulator) with the
// Controller of st-ethernet-ip: session, route to slot 0, unconnected or
// connected messaging. Prints one JSON line with the values seen; exits
// with 1 on failure.
//
//   node tag_readwrite.js CONTROLLER_ADDRESS CONNECTED(0|1)
'use strict';
const { Controller, Tag } = require('st-ethernet-ip');

async function main() {
    const plc = new Controller(process.argv[3] === '1');
    await plc.connect(process.argv[2], 0, false);
    const counter = new Tag('Counter');
    await plc.readTag(counter);
    const before = counter.value;
    counter.value = before + 10;
    await plc.writeTag(counter);
    await plc.readTag(counter);
    const speed = new Tag('Speed');
    await plc.readTag(speed);
    console.log(JSON.stringify({ before, after: counter.value, speed: speed.value }));
    plc.destroy();
    process.exit(0);
}

main().catch((err) => {
    console.error(String((err && err.message) || err));
    process.exit(1);
});
