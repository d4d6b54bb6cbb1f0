// The maintenance cards over real folders: the regeneration with the real service and resizer
// (counting, dialogs, a missing-only run, progress, cancel) and the patient folder migration.
#include "core/async/image_workers.h"
#include "core/di/service_registry.h"
#include "features/api_server/domain/repositories/i_patient_repository.h"
#include "features/image_processing/application/services/image_resizing_service.h"
#include "features/image_processing/application/services/regeneration_service.h"
#include "features/image_processing/data/repositories/image_processing_repository_impl.h"
#include "features/image_processing/infrastructure/software_resizer/software_image_resizer_repository.h"
#include "features/settings/presentation/migrate_patient_folders_card.h"
#include "features/settings/presentation/regenerate_images_card.h"
#include "support/features/api_server/domain/repositories/fake_patient_repository.h"
#include "support/features/image_processing/domain/fake_image_resizer_repository.h"
#include "support/features/log/domain/fake_log_repository.h"
#include "support/features/settings/domain/repositories/fake_source_folder_repository.h"
#include "support/images_pixel_fixture.h"
#include "support/temp_dir.h"
#include "ui/app_theme_data.h"
#include "ui/widgets/app_dialog.h"
#include "ui/widgets/circular_progress.h"
#include "ui/widgets/snack_bar.h"
#include "ui_support/card_column_page.h"
#include "ui_support/ui_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>

namespace orvane::settings {
namespace {

namespace fs = std::filesystem;
using image_processing::RegenerationType;
using test::waitUntil;

// The contrast ratio of two colours as accessibility guidelines define it (1 to 21).
double contrastRatio(const QColor& a, const QColor& b) {
    // Relative luminance: each channel is linearised, then weighted, with green counting most.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            // Values up to 0.03928 scale linearly; above that a power curve applies, e.g. 0.5
            // gives ((0.555)/1.055)^2.4 ≈ 0.214, and 1.0 gives 1.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 added to both luminances keeps black from dividing by zero: white against black
    // gives 1.05/0.05 = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Combines real services over the temporary folder with fake source, patient and log repositories.
// Regeneration uses the software resizer on real JPEGs, so runs take real time. The helpers read
// the single open dialog and the current snack bar on the window.
class MaintenanceCardsTest : public ::testing::Test {
protected:
    MaintenanceCardsTest() {
        // The repositories and the RegenerationService are registered on the harness's loop before
        // any test body creates a card that looks them up.
        harness_.onLoop([this] {
            auto& r = *harness_.registry;
            r.registerSingleton<ISourceFolderRepository>(source_);
            r.registerSingleton<api::IPatientRepository>(patients_);
            r.registerSingleton<log::ILogRepository>(log_);
            r.registerSingleton<image_processing::IRegenerationService>(
                std::make_shared<image_processing::RegenerationService>(*source_, images_, *log_,
                                                                        harness_.loop.asioExecutor()));
        });
        window_.resize(640, 700);
        window_.setProperty("noticeHost", true);
        window_.show();
    }

    // Ten photographs of one patient, of which the last `missing` have no preview.
    void makePhotographs(int count, int missing, int side = 64) {
        // One encoded JPEG is written to every file; side 64 gives a 64×48 image, while the cancel
        // test's 1600 gives 1600×1200.
        const std::string jpeg = test::encodeJpeg(test::Pixels::filled(side, side * 3 / 4, 200, 80, 40), 90);
        for (int i = 0; i < count; ++i) {
            const std::string name = "photo_" + std::to_string(i);
            test::writeFile(dir_ / "user_1/P patient_1/medias" / (name + ".jpg"), jpeg);
            test::writeFile(dir_ / "user_1/P patient_1/thumb" / (name + "_thumb.jpg"), jpeg);
            // With count 10 and missing 3, previews are written for photo_0 to photo_6 only,
            // leaving photo_7 to photo_9 without one.
            if (i < count - missing) {
                test::writeFile(dir_ / "user_1/P patient_1/preview" / (name + "_preview.jpg"), jpeg);
            }
        }
    }
    QString notice() {
        ui::SnackBar* bar = ui::SnackBar::current(&window_);
        // An empty string means no snack bar is showing on the window.
        return bar != nullptr ? bar->text() : QString();
    }
    // findChild returns the first AppDialog under the window, so the tests assume at most one
    // dialog is open at a time.
    ui::AppDialog* dialog() const { return window_.findChild<ui::AppDialog*>(); }

    test::UiHarness harness_;
    test::StatusFeed status_{harness_};
    test::TempDir dir_;
    std::shared_ptr<test::FakeSourceFolderRepository> source_ =
        std::make_shared<test::FakeSourceFolderRepository>(dir_.path().string());
    std::shared_ptr<test::FakePatientRepository> patients_ = std::make_shared<test::FakePatientRepository>();
    std::shared_ptr<test::FakeLogRepository> log_ = std::make_shared<test::FakeLogRepository>();
    core::ImageWorkers workers_{2};
    // The native resizer is absent, so ImageResizingService has to fall back on software_, which
    // runs on the two worker threads.
    orvane::test::FakeImageResizerRepository native_ = orvane::test::FakeImageResizerRepository::absent();
    image_processing::SoftwareImageResizerRepository software_{workers_.asioExecutor(),
                                                               workers_.decodeBudget()};
    image_processing::ImageResizingService resizing_{native_, software_};
    core::KeyedSharedMutex patientLocks_;
    image_processing::ImageProcessingRepositoryImpl images_{*log_, resizing_, patientLocks_};
    // Declared last, so it is destroyed before the services and repositories that the cards use.
    QWidget window_;
};

TEST_F(MaintenanceCardsTest, ProgressLineHasOneDecimalAndAPoint) {
    // Percentages are rounded, not truncated: 2/3 gives 66.666…, shown as 66.7.
    EXPECT_EQ(RegenerateImagesCard::progressText(image_processing::RegenerationProgressEntity::of(1, 3)),
              "Progression : 1/3 images (33.3%)");
    EXPECT_EQ(RegenerateImagesCard::progressText(image_processing::RegenerationProgressEntity::of(3, 3)),
              "Progression : 3/3 images (100.0%)");
    EXPECT_EQ(RegenerateImagesCard::progressText(image_processing::RegenerationProgressEntity::of(2, 3)),
              "Progression : 2/3 images (66.7%)");
}

TEST_F(MaintenanceCardsTest, AnEmptySourceFolderShowsTheInfoDialogAndStartsNothing) {
    RegenerateImagesCard card(harness_.context(status_.provider()), &window_);
    card.show();
    // The folder holds no image, so counting finds nothing and only the information dialog opens.
    card.thumbnailsButton()->click();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->title(), "Aucune image trouvée");
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialogMessage")->text(),
              "Aucune image trouvée à régénérer dans le dossier source.");
    auto* ok = dialog()->findChild<QPushButton*>("okButton");
    EXPECT_EQ(ok->text(), "OK");
    ok->click();
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    EXPECT_FALSE(card.isRegenerating());
    EXPECT_TRUE(card.thumbnailsButton()->isVisible());
}

TEST_F(MaintenanceCardsTest, MissingOnlyRunRemakesTheThreePreviewsAndShowsProgress) {
    makePhotographs(10, 3);
    RegenerateImagesCard card(harness_.context(status_.provider()), &window_);
    card.show();
    QStringList lines;
    // Records every progress text that is visible when the state changes, and checks the bar's
    // height at each of those moments.
    QObject::connect(&card, &RegenerateImagesCard::stateChanged, [&] {
        if (card.progressLine()->isVisible()) {
            lines << card.progressLine()->text();
            EXPECT_EQ(card.progressBar()->height(), 8);
        }
    });
    card.previewsButton()->click();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->title(), "Régénérer toutes les images");
    EXPECT_EQ(dialog()->findChild<QLabel*>("dialogMessage")->text(),
              "Cette opération va régénérer toutes les previews pour 10 images. Cela peut prendre du temps.");
    auto* missingOnly = dialog()->findChild<QCheckBox*>("missingOnlyCheckBox");
    ASSERT_NE(missingOnly, nullptr);
    EXPECT_EQ(missingOnly->text(), "Traiter uniquement les 3 images sans previews");
    EXPECT_FALSE(missingOnly->isChecked());
    EXPECT_EQ(dialog()->findChild<QPushButton*>("dismissButton")->text(), "Annuler");
    // Ticking the box limits the run to the 3 photographs without a preview.
    missingOnly->click();
    auto* confirm = dialog()->findChild<QPushButton*>("confirmButton");
    EXPECT_EQ(confirm->text(), "Régénérer");
    confirm->click();

    ASSERT_TRUE(waitUntil([&] { return card.isRegenerating(); }));
    EXPECT_TRUE(card.cancelButton()->isVisible());
    EXPECT_FALSE(card.previewsButton()->isVisible());
    // A longer timeout, because the software resizer really decodes and encodes each image.
    ASSERT_TRUE(waitUntil([&] { return !card.isRegenerating(); }, std::chrono::seconds(8)));
    EXPECT_EQ(notice(), "Régénération terminée : 3/3 images");
    // Exactly three lines means each state change with the line visible carried a new count, from
    // 1/3 up to 3/3.
    EXPECT_EQ(lines, QStringList({"Progression : 1/3 images (33.3%)", "Progression : 2/3 images (66.7%)",
                                  "Progression : 3/3 images (100.0%)"}));
    EXPECT_FALSE(card.progressLine()->isVisible());
    EXPECT_TRUE(card.previewsButton()->isVisible());
    for (int i = 7; i < 10; ++i) {
        EXPECT_TRUE(fs::is_regular_file(dir_ / "user_1/P patient_1/preview" /
                                        ("photo_" + std::to_string(i) + "_preview.jpg")));
    }
}

// The dialog's check box is drawn clearly: a box of at least 18 px whose outline stands out from the
// dialog's white (a contrast of 3:1 at least), filled with the primary colour once ticked.
TEST_F(MaintenanceCardsTest, TheMissingOnlyCheckBoxIsClearlyDrawn) {
    // The dialog is built directly through the static function, so no card or counting run is
    // involved; the callback ignores the choice.
    ui::AppDialog* asked = RegenerateImagesCard::showRegenerationConfirmationDialog(
        &window_, RegenerationType::preview, image_processing::RegenerationStats{10, 3}, [](auto) {});
    auto* box = asked->findChild<QCheckBox*>("missingOnlyCheckBox");
    ASSERT_NE(box, nullptr);
    // Lets the dialog lay out and polish before the panel is grabbed, so the pixels match what
    // would be shown.
    QCoreApplication::processEvents();
    QWidget* panel = box->parentWidget();
    QStyleOptionButton option;
    option.initFrom(box);
    // The x offset where the label starts; the strip from the box's left edge up to it holds only
    // the drawn indicator.
    const int textLeft = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).left();
    // The drawn box: what differs from the white panel left of the label.
    auto drawnBox = [&](const QImage& image) {
        // The strip is mapped into the panel's coordinates, because the pixels come from a grab of
        // the panel.
        const QRect area(box->mapTo(panel, QPoint(0, 0)), QSize(textLeft, box->height()));
        QRect found;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                // Pixels with a grey level under 235 count as drawn, so near-white antialiasing is
                // ignored; each drawn pixel grows the bounding rectangle.
                if (qGray(image.pixel(x, y)) < 235) {
                    found |= QRect(x, y, 1, 1);
                }
            }
        }
        return found;
    };
    const QImage unticked = panel->grab().toImage();
    const QRect shape = drawnBox(unticked);
    EXPECT_GE(shape.width(), 18);
    EXPECT_GE(shape.height(), 18);
    // The darkest pixel inside the box must reach a 3:1 contrast against white.
    EXPECT_GE(contrastRatio(test::darkestPixel(unticked, shape), Qt::white), 3.0);

    box->click();
    QCoreApplication::processEvents();
    const QImage ticked = panel->grab().toImage();
    const QRect filled = drawnBox(ticked);
    int primary = 0;
    for (int y = filled.top(); y <= filled.bottom(); ++y) {
        for (int x = filled.left(); x <= filled.right(); ++x) {
            const QColor pixel = QColor::fromRgb(ticked.pixel(x, y));
            const QColor want = ui::AppThemeData::primary();
            primary += std::abs(pixel.red() - want.red()) + std::abs(pixel.green() - want.green()) +
                           std::abs(pixel.blue() - want.blue()) <=
                       30;
        }
    }
    // At least half the bounding rectangle must be the primary colour, which leaves room for the
    // tick mark and the rounded edges.
    EXPECT_GE(primary * 2, filled.width() * filled.height()) << primary;
    asked->dismiss();
}

TEST_F(MaintenanceCardsTest, WithNothingMissingTheDialogHasNoCheckBoxAndCancelStartsNothing) {
    makePhotographs(2, 0);
    RegenerateImagesCard card(harness_.context(status_.provider()), &window_);
    card.show();
    card.thumbnailsButton()->click();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(
        dialog()->findChild<QLabel*>("dialogMessage")->text(),
        "Cette opération va régénérer toutes les miniatures pour 2 images. Cela peut prendre du temps.");
    // When nothing is missing, the dialog has no check box at all.
    EXPECT_EQ(dialog()->findChild<QCheckBox*>(), nullptr);
    dialog()->findChild<QPushButton*>("dismissButton")->click();
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    QTest::qWait(50); // time for a run that dismissing must not start
    EXPECT_FALSE(card.isRegenerating());
}

TEST_F(MaintenanceCardsTest, CancellingMidRunCountsWhatWasDone) {
    // Large images make each one slow enough that the run can be cancelled partway through.
    makePhotographs(10, 0, 1600);
    RegenerateImagesCard card(harness_.context(status_.provider()), &window_);
    card.show();
    bool cancelled = false;
    std::int64_t lastShown = 0;
    QObject::connect(&card, &RegenerateImagesCard::stateChanged, [&] {
        if (card.progressLine()->isVisible()) {
            const QString text = card.progressLine()->text();
            // For "Progression : 4/10 images (40.0%)", the third space-separated field is "4/10"
            // and the part before the slash is 4.
            lastShown = text.section(' ', 2, 2).section('/', 0, 0).toLongLong();
            // Cancels once, from inside the slot, as soon as a count of 4 or more is shown.
            if (lastShown >= 4 && !cancelled) {
                cancelled = true;
                card.cancelButton()->click();
            }
        }
    });
    card.thumbnailsButton()->click();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    dialog()->findChild<QPushButton*>("confirmButton")->click();
    ASSERT_TRUE(waitUntil([&] { return cancelled && !card.isRegenerating(); }, std::chrono::seconds(8)));
    ASSERT_TRUE(waitUntil([&] { return card.thumbnailsButton()->isVisible(); }));
    EXPECT_GE(lastShown, 4);
    EXPECT_LT(lastShown, 10);
    // The notice reports the same count as the last progress line shown.
    EXPECT_EQ(notice(), QString("Régénération terminée : %1/10 images").arg(lastShown));
    EXPECT_FALSE(card.cancelButton()->isVisible());
}

TEST_F(MaintenanceCardsTest, ARunWithoutSourceFolderFailsInTheErrorBox) {
    makePhotographs(1, 1);
    RegenerateImagesCard card(harness_.context(status_.provider()), &window_);
    card.show();
    card.previewsButton()->click();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    // The source folder is removed after counting but before confirming, so it is the run itself
    // that fails.
    source_->set(std::nullopt);
    dialog()->findChild<QPushButton*>("confirmButton")->click();
    ASSERT_TRUE(waitUntil([&] { return card.errorBox()->isVisible(); }));
    EXPECT_EQ(card.errorText()->text(), "Bad state: Source folder not configured");
    // Even a failed run ends with the completion notice, without a count.
    ASSERT_TRUE(waitUntil([&] { return !card.isRegenerating() && notice() == "Régénération terminée"; }));
}

class MigrationTest : public MaintenanceCardsTest {
protected:
    // Confirms the migration dialog and waits for the card to be idle again.
    void migrate(MigratePatientFoldersCard& card) {
        card.migrateButton()->click();
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        EXPECT_EQ(dialog()->title(), "Renommer les dossiers patients");
        EXPECT_EQ(dialog()->findChild<QPushButton*>("confirmButton")->text(), "Renommer");
        EXPECT_EQ(dialog()->findChild<QPushButton*>("dismissButton")->text(), "Annuler");
        bool sawBusy = false;
        QObject::connect(&card, &MigratePatientFoldersCard::stateChanged, [&] {
            if (card.isMigrating()) {
                // Latched on every state change while migrating, so the last busy state seen must
                // have the disabled button, the busy text and the 16×16 spinner.
                sawBusy = !card.migrateButton()->isEnabled() &&
                          card.migrateButton()->text() == "Migration en cours..." &&
                          card.spinner()->size() == QSize(16, 16);
            }
        });
        dialog()->findChild<QPushButton*>("confirmButton")->click();
        // Requires that the busy state was seen and that the card is idle again.
        ASSERT_TRUE(waitUntil([&] { return sawBusy && !card.isMigrating(); }));
        EXPECT_TRUE(card.migrateButton()->isEnabled());
        EXPECT_EQ(card.migrateButton()->text(), "Renommer tous les dossiers");
    }
};

TEST_F(MigrationTest, WithoutAnyUserFolderTheErrorBoxSaysSo) {
    fs::create_directories(dir_ / "User_1");
    fs::create_directories(dir_ / "patients");
    // A capitalised folder, a folder without the prefix and a plain file named with the prefix are
    // all ignored, so no user is found.
    test::writeFile(dir_ / "user_file", "not a folder");
    MigratePatientFoldersCard card(harness_.context(status_.provider()), &window_);
    card.show();
    migrate(card);
    EXPECT_TRUE(card.errorBox()->isVisible());
    EXPECT_EQ(card.errorText()->text(), "Aucun utilisateur trouvé dans le dossier source");
    EXPECT_TRUE(patients_->migrationCalls().empty());
}

TEST_F(MigrationTest, NothingToRenameSaysEverythingIsUpToDate) {
    fs::create_directories(dir_ / "user_1");
    MigratePatientFoldersCard card(harness_.context(status_.provider()), &window_);
    card.show();
    migrate(card);
    EXPECT_FALSE(card.errorBox()->isVisible());
    EXPECT_EQ(notice(), "Aucun dossier à migrer (tous les dossiers sont déjà à jour)");
    // The folder user_1 gives user id 1, which the repository answers with 0 renamed folders.
    EXPECT_TRUE(log_->has("info", "MigratedPatientFoldersCard: Migrated 0 folders for user 1"));
}

TEST_F(MigrationTest, EveryUserFolderIsMigratedAndAFailureDoesNotStopTheOthers) {
    fs::create_directories(dir_ / "user_a");
    fs::create_directories(dir_ / "user_b");
    // A bare "user_" yields an empty user id, and the directory symlink below is migrated as user
    // "link"; User_c and the plain file are not.
    fs::create_directories(dir_ / "user_");
    fs::create_directories(dir_ / "elsewhere/linked");
    fs::create_directory_symlink(dir_ / "elsewhere/linked", dir_ / "user_link");
    fs::create_directories(dir_ / "User_c");
    test::writeFile(dir_ / "user_file", "x");
    // 2 + 1 + 4 = 7 renamed folders, while user b fails and adds nothing.
    patients_->renamedByMigration = {{"a", 2}, {"", 1}, {"link", 4}};
    patients_->failingMigrations = {"b"};
    MigratePatientFoldersCard card(harness_.context(status_.provider()), &window_);
    card.show();
    migrate(card);
    const auto calls = patients_->migrationCalls();
    EXPECT_EQ(std::multiset<std::string>(calls.begin(), calls.end()),
              (std::multiset<std::string>{"a", "b", "", "link"}));
    EXPECT_EQ(notice(), "Migration terminée : 7 dossier(s) renommé(s)");
    EXPECT_TRUE(log_->has("info", "MigratedPatientFoldersCard: Migrated 2 folders for user a"));
    // The trailing space is the empty user id.
    EXPECT_TRUE(log_->has("info", "MigratedPatientFoldersCard: Migrated 1 folders for user "));
    EXPECT_TRUE(log_->has("info", "MigratedPatientFoldersCard: Migrated 4 folders for user link"));
    const auto* failure = log_->find("MigratePatientFoldersCard: Error migrating user b");
    ASSERT_NE(failure, nullptr);
    // A failure is logged at the "exception" level and carries the error's text.
    EXPECT_EQ(failure->level, "exception");
    EXPECT_EQ(failure->error, "Bad state: cannot rename for b");
}

TEST_F(MigrationTest, AnUnreadableSourceFolderShowsTheFailure) {
    source_->failReadsWith(
        std::make_exception_ptr(core::GeneralError("Accès macOS refusé pour le dossier source enregistré")));
    MigratePatientFoldersCard card(harness_.context(status_.provider()), &window_);
    card.show();
    migrate(card);
    // A GeneralError raised while reading the source folder is shown with an "Exception: " prefix.
    EXPECT_EQ(card.errorText()->text(), "Exception: Accès macOS refusé pour le dossier source enregistré");
}

// Started from the keyboard on a scrolling page: the button is disabled during the migration, yet the
// focus comes back to it and the page does not scroll to another card.
TEST_F(MigrationTest, MigratingKeepsTheFocusOnTheButtonAndThePageStill) {
    fs::create_directories(dir_ / "user_1");
    patients_->renamedByMigration = {{"1", 2}};
    // Created without a parent; CardColumnPage places it in a scrolling column.
    auto* card = new MigratePatientFoldersCard(harness_.context(status_.provider()));
    test::CardColumnPage page(card);
    card->migrateButton()->setFocus();
    const int scrolled = page.scrollValue();
    QTest::keyClick(card->migrateButton(), Qt::Key_Space);
    // Looked up without waiting, so the key press has already opened the dialog by the time
    // keyClick returns.
    auto* asked = page.findChild<ui::AppDialog*>();
    ASSERT_NE(asked, nullptr);
    asked->findChild<QPushButton*>("confirmButton")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // Waits until the migration has run and the focus is back on the button that started it.
    ASSERT_TRUE(waitUntil([&] {
        return !patients_->migrationCalls().empty() && !card->isMigrating() &&
               QApplication::focusWidget() == card->migrateButton();
    }));
    EXPECT_EQ(page.scrollValue(), scrolled);
    EXPECT_EQ(QApplication::focusWidget(), card->migrateButton());
}

} // namespace
} // namespace orvane::settings
