/*
 * Reads the sensor, PLC and settings tables into a DatabaseView over a connection that is opened
 * on the first Read() and kept for later ones. A std::exception on the way ends in one handler,
 * which closes the connection so that the next Read() starts afresh.
 */
#include "status_db.h"

#include "sensor_db.h"

namespace {

const std::string kSelectSensors =
    std::string(sensordb::kSelectPublishedSensors) + " order by status.cip_index";
const char* const kSelectPlcs = "select * from plc order by mac_address, ip_address";
const char* const kSelectCommon = "select * from common";

}  // namespace

StatusDatabase::~StatusDatabase()
{
    if (m_open)
        sensordb::Close(m_session);
}

bool StatusDatabase::Read(DatabaseView* aOut, std::string* aError)
{
    try {
        if (!m_open) {
            sensordb::Connect(m_session, m_settings);
            // Set only after Connect() returns, so the handler below does not close a connection
            // that was never opened.
            m_open = true;
        }
        DatabaseView view;
        sensordb::BeginReadOnly(m_session);
        soci::transaction tr(m_session);
        {
            // Each query has its own block, so its row and statement are gone before the next
            // query and before the commit.
            soci::row r;
            soci::statement st = (m_session.prepare << kSelectSensors, soci::into(r));
            sensordb::ReleaseOnExit release(st);
            st.execute();
            while (st.fetch()) {
                Sensor s = sensordb::SensorFromRow(r, sensordb::RowForm::kAdapter);
                NormaliseSerialNumber(s);
                view.sensors.push_back(std::move(s));
            }
        }
        {
            soci::row r;
            soci::statement st = (m_session.prepare << kSelectPlcs, soci::into(r));
            sensordb::ReleaseOnExit release(st);
            st.execute();
            while (st.fetch()) {
                PlcRow p;
                // Columns are taken by position, counted from 0, out of a "select *", so a change
                // in the column order of table plc must be followed here.
                p.mac_address = sensordb::TextAt(r, 1, "");
                p.ip_address = sensordb::TextAt(r, 2, "");
                // Year 0 marks a missing time stamp and turns into has_last_update = false.
                DbTimestamp never;
                never.year = 0;
                p.last_update = sensordb::TimestampAt(r, 3, never);
                p.has_last_update = p.last_update.year != 0;
                p.last_date_t = sensordb::IntAt(r, 5, 0);
                p.last_idx = sensordb::IntAt(r, 6, 0);
                view.plcs.push_back(std::move(p));
            }
        }
        {
            soci::row r;
            soci::statement st = (m_session.prepare << kSelectCommon, soci::into(r));
            sensordb::ReleaseOnExit release(st);
            st.execute();
            while (st.fetch())
                view.common.emplace(sensordb::TextAt(r, 1, ""), sensordb::TextAt(r, 2, ""));
        }
        // *aOut is replaced only after the commit, so a failed Read() leaves the caller's view as
        // it was.
        tr.commit();
        *aOut = std::move(view);
        return true;
    }
    catch (const std::exception& e) {
        if (aError)
            *aError = sensordb::WithoutSecret(e.what(), m_settings.password);
        if (m_open) {
            sensordb::Close(m_session);
            m_open = false;
        }
        return false;
    }
}
