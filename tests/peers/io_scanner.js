// Opens the adapter's input-only connection with the IO scanner of
// st-ethernet-ip (configuration 151 with 4 bytes of data, output 150 with
// 4 bytes, input 100 with 480 bytes) and watches the T->O datagrams for a
// while. Prints one JSON line: whether the connection came up, the datagrams
// received, their rate per second, the p50/p99 gap between them in ms and
// the input image in hex. Exits with 1 on failure.
//
//   node io_scanner.js DEVICE_ADDRESS RPI_MS SECONDS
'use strict';
const { IO } = require('st-ethernet-ip');

const device = process.argv[2];
const rpi = Number(process.argv[3] || 10);
const seconds = Number(process.argv[4] || 2);

const scanner = new IO.Scanner(2222, '0.0.0.0');
const config = {
    configInstance: { assembly: 151, size: 4, data: Buffer.from([0xC0, 0xC1, 0xC2, 0xC3]) },
    outputInstance: { assembly: 150, size: 4 },
    inputInstance: { assembly: 100, size: 480 },
};
const conn = scanner.addConnection(config, rpi, device);

let connected = false;
const arrivals = [];
scanner.socket.on('message', (msg, rinfo) => {
    if (rinfo.address === device && connected) arrivals.push(process.hrtime.bigint());
});
conn.on('connected', () => {
    if (connected) return;
    connected = true;
    setTimeout(report, seconds * 1000);
});
setTimeout(() => {
    if (!connected) {
        console.error('no connection within 10 s');
        process.exit(1);
    }
}, 10000);

function percentile(sorted, p) {
    if (!sorted.length) return 0;
    return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

function report() {
    const gaps = [];
    for (let i = 1; i < arrivals.length; ++i) gaps.push(Number(arrivals[i] - arrivals[i - 1]) / 1e6);
    gaps.sort((a, b) => a - b);
    const span = arrivals.length > 1 ? Number(arrivals[arrivals.length - 1] - arrivals[0]) / 1e9 : 0;
    console.log(JSON.stringify({
        connected,
        datagrams: arrivals.length,
        rate: span ? (arrivals.length - 1) / span : 0,
        p50_ms: percentile(gaps, 0.5),
        p99_ms: percentile(gaps, 0.99),
        input: Buffer.from(conn.inputData || []).toString('hex'),
    }));
    process.exit(0);
}
